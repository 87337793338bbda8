// ini_file.cpp - placeholder until this unit is written.
