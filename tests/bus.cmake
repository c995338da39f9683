tamblix_add_test(test_bus bus/scsi_bus_test.cpp LIBS tamblix_bus)
# Kept apart so a ThreadSanitizer build can run the queue and its consumer.
tamblix_add_test(test_trace bus/scsi_trace_test.cpp bus/scsi_event_format_test.cpp
  bus/allocation_counter.cpp LIBS tamblix_bus)
tamblix_add_test(test_bus_disc bus/scsi_bus_disc_test.cpp LIBS tamblix_bus tamblix_disc)
