// A second process for the local volume's tests.
//
//   vl_volume_probe reserve ENV
//       Opens the server store of ENV (volume id 7, the shipped settings) and reserves DsIds in
//       bucket 5 until it is killed, printing each one on its own line once it is reserved.
//   vl_volume_probe save ENV
//       Opens the same store and saves new records in bucket 5 until it is killed, printing
//       "<path> <ch>" of each once its save has returned.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"

namespace {

// One line in one write, so that a kill never leaves half a line.
void report(const std::u16string& text) {
    const std::string line = wideToOsUtf8(text) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ::_exit(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "reserve" && mode != "save") {
        std::fprintf(stderr, "usage: vl_volume_probe reserve|save ENV\n");
        return 2;
    }
    VlLocalVolume volume;
    volume.setDatabase(vl_bdb_test::makeDatabase(argv[2]));
    volume.setVolumeId(7);
    volume.setServer(true);
    volume.open();
    const VlAuthToken token = vl_volume_test::superuserToken();
    for (int n = 0; mode == "save"; ++n) {
        VlDatastoreObject object;
        object.setPath(VlPath(u"/vl/5"));
        object.setDisplayName(u"record " + osUtf8ToWide(std::to_string(n)));
        VlRecord record(object.getRecord());
        if (volume.saveRecord(token, record, 0) != 0) {
            return 4;
        }
        report(VlDatastoreObject::getPath(record).getText() + u" " +
               osUtf8ToWide(std::to_string(VlDatastoreObject::getChangeId(record))));
    }
    for (;;) {
        VlPath dsid;
        volume.reserveDsId(token, 5, dsid);
        report(dsid.getText());
    }
}
