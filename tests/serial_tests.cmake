# Program tests that play real-time audio through the fake audio host and judge what the
# program made of it: with the whole suite in parallel the host's threads can be starved and
# the recorded stems lose the timing the test measures. They run with nothing beside them.
set_tests_properties(
  "MeetingStemsProgram.ARealEchoIsStillAlignedAndCancelled"
  "MeetingStemsProgram.SamePhraseOnBothSidesKeepsTheSystemSideInPlace"
  "ReadinessProofProgram.ProofOfASpokenSentenceAndReadiness"
  PROPERTIES RUN_SERIAL TRUE)
