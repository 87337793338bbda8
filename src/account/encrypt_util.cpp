// encrypt_util.cpp - placeholder until this unit is written.
