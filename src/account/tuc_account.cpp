// tuc_account.cpp - placeholder until this unit is written.
