// version: the program's version string.
#pragma once

extern const char *const vastelorbium_version;
