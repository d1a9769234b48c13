#include "core/filelock.h"
