// The kept stack: VirtualAlloc is named in this comment only.
/* and mmap in
   this one */
void* keptStack = VirtualAlloc(nullptr, 4096, 0x3000, 4);
