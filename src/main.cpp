// The process entry point; everything else lives in the vastelorbium module.
#include "vastelorbium.h"

int main(int argc, char **argv) { return vastelorbium_main(argc, argv); }
