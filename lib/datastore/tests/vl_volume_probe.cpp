// A second process for the local volume's tests.
//
//   vl_volume_probe reserve ENV
//       Opens the server store of ENV (volume id 7, the shipped settings) and reserves DsIds in
//       bucket 5 until it is killed, printing each one on its own line once it is reserved.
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
    if (argc != 3 || std::string(argv[1]) != "reserve") {
        std::fprintf(stderr, "usage: vl_volume_probe reserve ENV\n");
        return 2;
    }
    VlLocalVolume volume;
    volume.setDatabase(vl_bdb_test::makeDatabase(argv[2]));
    volume.setVolumeId(7);
    volume.setServer(true);
    volume.open();
    const VlAuthToken token = vl_volume_test::superuserToken();
    for (;;) {
        VlPath dsid;
        volume.reserveDsId(token, 5, dsid);
        report(dsid.getText());
    }
}
