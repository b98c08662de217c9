# The device tests run SDL's disk driver on its own thread in real time: they
# run alone, so a loaded machine cannot starve the device.
set(KV_TEST_PROPERTIES RUN_SERIAL TRUE)
