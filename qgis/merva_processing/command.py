"""Running the merva command for an algorithm: where it is, its progress bar read into
QGIS's feedback, cancelling as a SIGTERM (merva then removes what it had begun to write)
reported as cancelled, and its error line as the algorithm's error in the dialog's terms."""
import codecs
import os
import re
import select
import shlex
import shutil
import subprocess
import threading

from processing.core.ProcessingConfig import ProcessingConfig
from qgis.core import QgsProcessingException

COMMAND_SETTING = "MERVA_COMMAND"


def merva_command():
    """The path of the merva command: the one set in Processing's options, else merva on
    PATH. Raises QgsProcessingException saying where to put it when there is none."""
    configured = ProcessingConfig.getSetting(COMMAND_SETTING)
    if configured:
        if os.path.isfile(configured) and os.access(configured, os.X_OK):
            return configured
        raise QgsProcessingException(
            "The merva command set in Processing's options (Providers > merva) is not a "
            f"program that can run: {configured}")
    found = shutil.which("merva")
    if found is None:
        raise QgsProcessingException(
            "The merva command was not found on PATH: install merva, or give its path in "
            "Processing's options (Settings > Options > Processing > Providers > merva > "
            "merva command)")
    return found


class ProgressBar:
    """Reads GDAL's terminal progress bar, "0...10...20...", as merva prints it: a number
    is the percentage done, each dot between numbers another 2.5%."""

    def __init__(self, feedback):
        self.feedback = feedback
        self.digits = ""
        self.percent = 0.0

    def feed(self, text):
        """Reads the next characters of the bar; the feedback hears of every new value."""
        for ch in text:
            if ch.isdigit():
                self.digits += ch
                continue
            if self.digits:
                self.advance(float(self.digits))
                self.digits = ""
            if ch == "." and self.percent < 100:
                self.advance(self.percent + 2.5)
            elif ch == "\n":   # a bar ends with "100 - done."; the next starts from 0
                self.percent = 0.0

    def advance(self, percent):
        if percent != self.percent:
            self.percent = min(percent, 100.0)
            self.feedback.setProgress(self.percent)


class StandardError:
    """Splits merva's standard error into its progress bar, which GDAL's tools draw there,
    and its lines, each of which begins with "merva" (a bar never holds an "m")."""

    def __init__(self, bar):
        self.bar = bar
        self.line = None     # the line being read, None between lines
        self.lines = []

    def feed(self, text):
        for ch in text:
            if self.line is None and ch == "m":
                self.line = ""
            if self.line is None:
                self.bar.feed(ch)
            elif ch == "\n":
                self.lines.append(self.line)
                self.line = None
            else:
                self.line += ch

    def close(self):
        if self.line:
            self.lines.append(self.line)
        return self.lines


def _drain(stream):
    """Reads a stream to its end: merva's standard output, so that its pipe cannot fill."""
    stream.read()


def _run(arguments, feedback):
    """Runs merva until it ends, or terminates it once the feedback is cancelled; gives
    its exit status and the lines of its standard error."""
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    reader = threading.Thread(target=_drain, args=(process.stdout,), daemon=True)
    reader.start()
    err = StandardError(ProgressBar(feedback))
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    with process:
        terminated = False
        while True:
            if feedback.isCanceled() and not terminated:
                process.terminate()   # merva removes its unfinished files, then ends
                terminated = True
            ready, _, _ = select.select([process.stderr], [], [], 0.1)
            if ready:
                chunk = os.read(process.stderr.fileno(), 4096)
                if not chunk:
                    break
                err.feed(decoder.decode(chunk))
        status = process.wait()
    reader.join()
    return status, [line for line in err.close() if line.strip()]


def in_dialog_terms(line, labels):
    """merva's error line as the dialog says it: each option flag named by the label of
    the parameter that sets it (`labels`: flag -> label), without the pointer to --help."""
    line = line.replace(" (see --help)", "")
    for flag, label in labels.items():
        line = re.sub(rf"\bgive {re.escape(flag)} VALUE\b", f'set "{label}"', line)
        line = re.sub(rf"(?<![\w-]){re.escape(flag)}(?![\w-])", f'"{label}"', line)
    return line


def run_merva(arguments, feedback, labels=None):
    """Runs `merva ARGUMENTS...`, its progress shown and its notes and warnings passed on
    to the feedback. Raises QgsProcessingException saying the run was cancelled when the
    feedback was (merva has removed what it had begun), else with merva's error line in
    the dialog's terms (`labels`: option flag -> parameter label) when it fails."""
    command = [merva_command(), *arguments]
    feedback.pushCommandInfo(shlex.join(command))
    status, messages = _run(command, feedback)
    if status != 0 and feedback.isCanceled():
        raise QgsProcessingException("Cancelled: nothing was written")
    if status != 0:
        for line in messages[:-1]:
            feedback.pushInfo(line)
        raise QgsProcessingException(
            in_dialog_terms(messages[-1], labels or {}) if messages
            else f"merva ended with status {status} and no message")
    for line in messages:
        if ": warning: " in line:
            feedback.pushWarning(line)
        else:
            feedback.pushInfo(line)
    feedback.setProgress(100)
