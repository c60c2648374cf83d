#include "boot_modules.h"

const char *const Boot_modules::Mod_reg = ".Module";
