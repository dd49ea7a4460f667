#include "src/ops/host.hpp"
