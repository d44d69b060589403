void* Page() { return mmap(nullptr, 4096, 3, 0x22, -1, 0); }
