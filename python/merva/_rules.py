"""The rule texts every door of merva states alike (rules.txt beside this file, from the
project's rules/rules.txt), for the docstrings that cite them."""
import textwrap
from pathlib import Path
from typing import Dict


def _read(path: Path) -> Dict[str, str]:
    """{name: text} of the rule texts, one "name: text" a line; none without the file."""
    if not path.exists():
        return {}
    found = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        name, sep, text = line.partition(": ")
        if sep and not line.startswith("#") and name.replace("_", "").isalpha():
            found[name] = text
    return found


RULES = _read(Path(__file__).with_name("rules.txt"))


def cited(*names: str) -> str:
    """The named rules as a docstring's closing paragraphs, indented as this package's."""
    paragraphs = [f"{name.replace('_', ' ').capitalize()}: {RULES[name]}"
                  for name in names if name in RULES]
    return "".join("\n\n" + textwrap.fill(p, 88, initial_indent="    ", subsequent_indent="    ",
                                          break_on_hyphens=False) for p in paragraphs)
