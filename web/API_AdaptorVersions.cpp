#include "API_Adaptor.h"

void API_Adaptor::getAllCurrentVersions()
{
    // The service lists the installers of the platform the product was made for, whatever
    // system asks.
    getResponse (getEndpointUrl ("updates/get_all_current_versions/").withParameter ("OS", "Windows"), false);
}

void sendErrorReport (const juce::String& subject, const juce::String& message)
{
    const auto url = juce::URL (API_Adaptor::getServiceBaseUrl() + "send_error_email/")
                         .withParameter ("subject", subject)
                         .withParameter ("message", message);

    API_Adaptor::fetchNow (url, errorReportTimeoutMs);
}
