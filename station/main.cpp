// talvorix: the station program (placeholder main until start-up is built).
#include <cstdio>

int main() {
  std::printf("talvorix: not built yet\n");
  return 99;
}
