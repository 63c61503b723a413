# The program end to end against local fakes of the hosted application and its authentication
# service (tests/e2e/fakes): a recording through the page API of a hosted page, and the start
# page from the first-run wizard to the transcript in the hosted page's field. They need a build
# whose settings name the fakes (hosts under .test, which resolve to 127.0.0.1 only inside the
# test's own network namespace) and an anonymous-role key; scripts/test.d/70-e2e.sh configures
# one.
string(REGEX MATCH "^https://([^/:]+\\.test)$" _vb_fake_auth "${VB_AUTH_URL}")
set(_vb_fake_auth_host "${CMAKE_MATCH_1}")
if(TARGET vorblant-desktop AND _vb_fake_auth AND VB_APP_HOST MATCHES "\\.test$" AND VB_AUTH_ANON_KEY)
  foreach(scenario road frontend quit-transcribing no-recording-lost hostile clipboard back-forward system-audio no-microphone flood activation odd-folders exit-recording calls-under-way)
    add_test(NAME e2e_${scenario}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/fakes/run.sh ${scenario} ${CMAKE_BINARY_DIR} ${VB_APP_HOST}
              ${_vb_fake_auth_host} ${VB_AUTH_ANON_KEY})
    set_tests_properties(e2e_${scenario} PROPERTIES LABELS e2e TIMEOUT 420 FIXTURES_REQUIRED whisper_test_model)
  endforeach()
endif()
