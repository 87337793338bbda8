// settings_key.cpp - placeholder until this unit is written.
