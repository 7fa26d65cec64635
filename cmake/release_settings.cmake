# A release build (-DLUMIVORA_RELEASE=ON) is what reaches users: its updater
# must trust exactly the release key, so configuring one without that key, or
# with the test settings that replace it, stops here. Runs in a configure and,
# for its test, on its own (cmake -DLUMIVORA_RELEASE=ON ... -P this file).
if(LUMIVORA_RELEASE)
  string(LENGTH "${LUMIVORA_UPDATER_PUBKEY}" lumivora_key_length)
  if(NOT LUMIVORA_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT lumivora_key_length EQUAL 152)
    message(FATAL_ERROR
      "A release build needs the release key: configure it with "
      "-DLUMIVORA_UPDATER_PUBKEY=<the 152-character base64 of the minisign public-key file>. "
      "Without it the updater would verify no release and never install an update.")
  endif()
  if(LUMIVORA_TEST_HOOKS)
    message(FATAL_ERROR
      "A release build reads no test settings (they can replace the release key): "
      "configure it with -DLUMIVORA_TESTS=OFF -DLUMIVORA_TEST_HOOKS=OFF.")
  endif()
endif()
