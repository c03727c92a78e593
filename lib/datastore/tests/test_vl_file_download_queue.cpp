#include "datastore/tests/file_cache_test_support.h"
