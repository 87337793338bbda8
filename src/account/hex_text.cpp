// hex_text.cpp - placeholder until this unit is written.
