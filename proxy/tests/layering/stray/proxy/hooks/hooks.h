#pragma once
auto* protect = GetProcAddress(kernel, "VirtualProtect");
bool PlatformProtect(unsigned, unsigned, unsigned, unsigned*);
