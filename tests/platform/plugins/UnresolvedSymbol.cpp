// A plug-in that needs a symbol no library gives it, as one built against a missing library does.
extern "C" int yelkTestSymbolNobodyDefines();

extern "C" int yelkCreateInstance()
{
    return yelkTestSymbolNobodyDefines();
}
