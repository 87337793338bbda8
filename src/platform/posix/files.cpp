// files.cpp - placeholder until this unit is written.
