# The protected storage (Secret Service through libsecret) and the page's secret commands.
# They talk to private D-Bus buses that the "keyring" fixture starts: one with gnome-keyring
# serving the Secret Service, one where nobody does. Label "secret": they need those services
# and stay out of the sanitizer runs.
set(_vb_keyring_dir ${CMAKE_BINARY_DIR}/keyring)
add_test(NAME secret_keyring_start COMMAND ${CMAKE_SOURCE_DIR}/tests/support/keyring-start.sh ${_vb_keyring_dir})
add_test(NAME secret_keyring_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/support/keyring-stop.sh ${_vb_keyring_dir})
# Each wait of the script ends by itself after a minute with what did not come up; this bound
# only catches a script that hangs past all of them.
set_tests_properties(secret_keyring_start PROPERTIES FIXTURES_SETUP keyring LABELS secret TIMEOUT 240)
set_tests_properties(secret_keyring_stop PROPERTIES FIXTURES_CLEANUP keyring LABELS secret)

vb_unit_test(secret_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/secret_commands_test.cpp
  LIBS vb_lib
  LABELS secret
  PROPERTIES FIXTURES_REQUIRED keyring RESOURCE_LOCK keyring
             ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=${_vb_keyring_dir}/bus")

# Without a Secret Service: once with no session bus at all, once on the bus without one.
vb_unit_test(secret_unreachable_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_unreachable_test.cpp
  LIBS vb_lib
  LABELS secret
  PROPERTIES ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=${_vb_keyring_dir}/no-such-bus")
gtest_discover_tests(secret_unreachable_test TEST_SUFFIX .empty_bus DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS secret FIXTURES_REQUIRED keyring
             ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=${_vb_keyring_dir}/empty-bus")
