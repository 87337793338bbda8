// object_dir.cpp - placeholder until this unit is written.
