/* Loaded into the stand-in application with LD_PRELOAD in the memory helper's
   daemon test, as code another user could slip into the installed program. It
   does nothing: being mapped is the whole point. */
int dornave_test_preloaded = 1;

/* Also a valid audit module, so that LD_AUDIT loads it too. */
unsigned int la_version(unsigned int version) {
    return version;
}
