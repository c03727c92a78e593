// The queries with which the application's store mirror watches the photo model.
#pragma once

class VlDatastoreSession;
class VlQuery;
class VlQueryListener;

// Fills `query` as "dscache-full" on "/": every VlPhoto that has a file to show now or soon
// (an "orig" copy here that is the preferred variant, a "jpg1600x1200" copy here, both
// "jpg1600x1200" and "jpg400x400" on the server, or a local replica), then every VlAlbum. A photo
// without a "PreferredVariant" field prefers its original, as the photo record reads it.
void photoVariantQuery(VlQuery& query);

// Runs "dscache-albums" on "/" once through the session (every VlAlbum and every VlContact),
// delivering to the listener with notify mask 3, and discards the query.
void albumQuery(VlDatastoreSession& session, VlQueryListener* listener);
