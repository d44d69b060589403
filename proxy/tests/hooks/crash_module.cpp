// A module of the host's own that crashes: CrashHere reads through ECX, which the host sets to 0,
// at its very first instruction, so the fault lies at the export's own offset in the module.
extern "C" __declspec(dllexport) __attribute__((naked)) void CrashHere() {
  __asm__("movl (%ecx), %ecx\n\tret");
}
