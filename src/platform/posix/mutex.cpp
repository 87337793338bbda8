// mutex.cpp - placeholder until this unit is written.
