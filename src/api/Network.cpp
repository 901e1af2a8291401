#include "api/Network.h"
