// The logger of the result set's translation units ("datastore.result_set").
#pragma once

class VlLogger;

VlLogger* resultSetLog();
