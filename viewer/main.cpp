// Placeholder viewer: prints its usage until the chart is built.
#include <cstdio>

int main() {
  std::printf("\nMIRALTO    version %d.%d.\n", 1, 61);
  std::printf("\nSyntax is: MIRALTO <graph file name>\n");
  return 1;
}
