"""The rule texts (rules/rules.txt) said alike by every door: the command's help, the man
page, the QGIS algorithms' help and the Python docstrings each hold every rule that
concerns them, word for word."""
import html
import importlib.util
import os
import re
import subprocess
from pathlib import Path

import pytest

import merva.xarray as mx
from merva import _rules

SOURCE = Path(__file__).resolve().parents[2]

# Which rules each door states.
SHADE_RULES = ("voids", "orientation", "units")
DRAPE_RULES = ("nan_formats",)


def source_rules():
    found = {}
    for line in (SOURCE / "rules" / "rules.txt").read_text().splitlines():
        name, sep, text = line.partition(": ")
        if sep and not line.startswith("#"):
            found[name] = text
    return found


def words(text):
    """Text with its line breaks and runs of blanks made single spaces."""
    return " ".join(text.split())


def man_text(path):
    """A man page's words: request lines' arguments kept, escapes undone, fonts dropped."""
    lines = []
    for line in path.read_text().splitlines():
        if line.startswith((".TH", ".SH", ".SS", ".TP", ".PP", ".br", ".nf", ".fi")):
            continue
        lines.append(re.sub(r"^\.[A-Z]{1,2} ", "", line))
    text = "\n".join(lines).replace("\\-", "-").replace('"', "")
    return words(re.sub(r"\\f[BIRP]", "", text))


def assert_said(text, names, where):
    rules = source_rules()
    for name in names:
        assert words(rules[name]) in words(text), f"{where} does not say the rule {name}"


def test_rules_shipped_with_the_package_are_the_sources():
    assert _rules.RULES == source_rules()


def test_docstrings_cite_the_rules():
    assert_said(mx.shade.__doc__, SHADE_RULES, "merva.xarray.shade's docstring")
    assert_said(mx.MervaAccessor.shade.__doc__, SHADE_RULES, "da.merva.shade's docstring")


def test_man_page_says_the_rules():
    assert_said(man_text(SOURCE / "man" / "merva.1"), SHADE_RULES + DRAPE_RULES, "man/merva.1")


@pytest.mark.parametrize("subcommand, names", [("shade", SHADE_RULES), ("drape", DRAPE_RULES)])
def test_command_help_says_the_rules(subcommand, names):
    program = os.environ.get("MERVA_BIN")
    if not program:
        pytest.skip("MERVA_BIN is not set (CTest sets it to the build's merva)")
    shown = subprocess.run([program, subcommand, "--help"], capture_output=True, text=True)
    assert shown.returncode == 0
    assert_said(shown.stdout, names, f"merva {subcommand} --help")


def test_qgis_help_says_the_rules():
    build = os.environ.get("MERVA_BUILD_DIR")
    texts = Path(build or "", "qgis", "merva_processing", "texts.py")
    if not build or not texts.exists():
        pytest.skip("the QGIS plugin is not in the build tree (QGIS is not installed)")
    spec = importlib.util.spec_from_file_location("merva_plugin_texts", texts)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)   # plain Python: QGIS is not imported
    assert_said(html.unescape(re.sub("<[^>]+>", "", module.SHADE_HELP)), SHADE_RULES,
                "the QGIS help of Shaded relief")
    assert_said(html.unescape(re.sub("<[^>]+>", "", module.DRAPE_HELP)), DRAPE_RULES,
                "the QGIS help of Drape lines")
    page = (texts.parent / "help.html").read_text()
    assert_said(html.unescape(re.sub("<[^>]+>", "", page)), SHADE_RULES + DRAPE_RULES,
                "the QGIS help page")
