#include "core/wait.h"
