#include "shell/run.hpp"

int main() { return vorblant::run(); }
