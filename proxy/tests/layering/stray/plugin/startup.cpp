int my_mmap_helper();
int VirtualProtected = 0;
void Open() { mprotect(block, 4096, 7); }
