/*
 * Hands over to run, whose result becomes the exit code.
 */
#include "run.hpp"

int main() { return vorblant::run(); }
