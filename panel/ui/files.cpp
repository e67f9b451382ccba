// Picture and parameter-file commands. Not built yet: they change nothing.
#include "explorer/ui/explorer.h"

int save_proc() { return 2; }
int load_proc() { return 2; }
int load_prx_proc() { return 2; }
