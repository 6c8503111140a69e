/*
 * Hands the command line to quillfen::run and exits with whatever it returns.
 */
#include "app/run.h"

int main(int argc, char** argv) { return quillfen::run(argc, argv); }
