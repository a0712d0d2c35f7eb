// The layer's FileStatus of what stat(2) gives, for the POSIX side.
#pragma once

#include <sys/stat.h>

#include "platform.h"

FileStatus StatusFromStat(const struct stat& info);
