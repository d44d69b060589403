void* Block() { return VirtualAlloc(nullptr, 16, 0x3000, 0x40); }
