// Program entry.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // Only prints a notice to standard error and exits with status zero; the arguments are ignored.
  std::fputs("drovanel: the application shell is not built yet\n", stderr);
  return 0;
}
