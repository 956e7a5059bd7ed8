#pragma once
// A throw-away certificate authority and a certificate for 127.0.0.1 and localhost signed
// by it, made with openssl in a folder of their own when a test starts, so no key is ever
// committed and none outlives the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace varnisk::testing {

class TestCa {
  TempFolder folder_;  // first: the paths below are made from it

 public:
  TestCa() {
    TempFolder::write(folder_ / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string quiet = " >/dev/null 2>&1";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands =
        "cd '" + folder_.path().string() + "' && openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Varnisk Test CA'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign" + quiet +
        " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" + quiet +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
        " -extfile ext.cnf" + quiet;
    EXPECT_EQ(std::system(commands.c_str()), 0) << commands;
  }

  // The authority's certificate, to trust; the server's certificate and key, to serve.
  const std::filesystem::path ca_cert = folder_ / "ca.pem";
  const std::filesystem::path server_cert = folder_ / "server.pem";
  const std::filesystem::path server_key = folder_ / "server.key";
};

}  // namespace varnisk::testing
