#pragma once
// The HTTP transfer component's module: everything its users call, also
// without the namespace.
#include "winhttp/HttpDate.h"
#include "winhttp/Url.h"
#include "winhttp/WinHTTPComponent.h"

using winhttp::TDateTime;

using winhttp::EscapeURL;
using winhttp::SplitURL;

using winhttp::DayNameIndex;
using winhttp::DayNames;
using winhttp::HTTPDateToDateTime;
using winhttp::IndexOfName;
using winhttp::MonthNameIndex;
using winhttp::MonthNames;
using winhttp::SplitAt;
using winhttp::TimeZoneBias;
using winhttp::UTCToLocal;
using winhttp::ZoneOffsetToTime;

using winhttp::ApplyFileAttributes;
using winhttp::TCustomWinHTTP;
using winhttp::TWinHTTP;
using winhttp::TWinHTTPFileStream;
using winhttp::TWinHTTPOutputFileAttributes;
using winhttp::TWinHTTPProxy;
using winhttp::TWinHTTPRange;
using winhttp::TWinHTTPTimeouts;
using winhttp::TWinLoginComponent;
