// A shared object that is no component plug-in: it has no entry point.
extern "C" int yelkTestPluginWithoutEntryPoint()
{
    return 1;
}
