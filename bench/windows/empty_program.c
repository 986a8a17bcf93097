/* Returns at once: the time Wine takes to start and end a process of the Windows build. */
int main(void) { return 0; }
