// lifecycle.cpp - placeholder until this unit is written.
