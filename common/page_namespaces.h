#pragma once

#include <QString>

// The namespaces of a timeline page's paging elements, written by the timeline service and read by
// the page reader: OpenSearch 1.1 (totalResults, itemsPerPage, startIndex), and the service's own
// for a live walk (fetchedResults, resumePage).
inline const QString opensearch_namespace = QStringLiteral("http://a9.com/-/spec/opensearch/1.1/");
inline const QString walk_namespace = QStringLiteral("urn:x-dorv-twitter:walk");
