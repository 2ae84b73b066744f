// Starts a Windows program for the end-to-end tests, which run on Linux and start it
// through wine. Wine hands the Linux side only the low 8 bits of an exit status; this
// launcher waits for the program and writes its whole 32-bit status, in decimal, to a
// file the test reads.
//
//   launch.exe STATUS_FILE PROGRAM
//
// The program shares the launcher's standard handles, current directory and
// environment. Control-C reaching the launcher itself is ignored, so that an interrupt
// sent to the launcher and the program together, as a console sends control-C to every
// process attached to it, ends the program only.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

BOOL WINAPI ignore_control_c(DWORD type) { return type == CTRL_C_EVENT; }

int fail(const char* what) {
  fprintf(stderr, "launch: %s failed (error %lu)\n", what, GetLastError());
  return 120;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return fail("reading the arguments");
  const wchar_t* status_file = argv[1];
  const wchar_t* program = argv[2];

  SetConsoleCtrlHandler(ignore_control_c, TRUE);

  // The quoted program name is the whole command line: the programs take no arguments.
  wchar_t command_line[32768];
  swprintf(command_line, sizeof command_line / sizeof command_line[0], L"\"%ls\"", program);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // Under wine, creating a process now and then fails with ERROR_INTERNAL_ERROR before
  // the program runs at all; it is tried again a few times. Every other failure, and
  // that one at the last try, is the launcher's own.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) {
      return fail("starting the program");
    }
    Sleep(100);
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  if (!GetExitCodeProcess(process.hProcess, &status)) return fail("reading the exit status");

  FILE* out = _wfopen(status_file, L"w");
  if (out == nullptr) return fail("writing the status file");
  fprintf(out, "%lu\n", static_cast<unsigned long>(status));
  fclose(out);
  return 0;
}
