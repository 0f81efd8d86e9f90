/*
 * Hands control to morvalen::run, whose result becomes the process exit status.
 */
#include "startup.hpp"

int main() {
    return morvalen::run();
}
