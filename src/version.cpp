// version: the one place the version string is defined.
#include "version.h"

const char *const vastelorbium_version = "v16";
