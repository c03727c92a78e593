// The creators of the datastore library's managers, for initManagers.
#pragma once

class VlManagerCreators;

// Provides the creator of every manager of the start-up order that the datastore library
// owns. A program that links the library calls it before initManagers.
void provideDatastoreCreators(VlManagerCreators& creators);
