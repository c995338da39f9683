tamblix_add_test(disc_image_tests disc/hard_disk_image_test.cpp disc/sector_run_test.cpp
  disc/dsc_file_test.cpp disc/image_change_test.cpp disc/sparse_copy_test.cpp
  LIBS tamblix_disc)
tamblix_add_test(disc_target_tests disc/scsi_hard_disc_test.cpp LIBS tamblix_disc)
