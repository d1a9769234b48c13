#include "support/httppeer.h"
