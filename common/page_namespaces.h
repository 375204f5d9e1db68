#pragma once

#include <QString>

// The namespaces of a timeline page's paging elements, written by the timeline service and read by
// the page reader: OpenSearch 1.1 (totalResults, itemsPerPage, startIndex), and the service's own
// for a live walk (fetchedResults, resumePage). OpenSearch's is its published namespace name, which
// feed readers match character for character: it is an identifier, never fetched.
inline const QString opensearch_namespace = QStringLiteral("http://a9.com/-/spec/opensearch/1.1/");
inline const QString walk_namespace = QStringLiteral("urn:x-dorv-twitter:walk");
// Dublin Core, for a post's author and languages (dc:creator, dc:language, one element a language).
inline const QString dublin_core_namespace = QStringLiteral("http://purl.org/dc/elements/1.1/");
// Media RSS, for a post's files (media:content, media:group, media:description).
inline const QString media_rss_namespace = QStringLiteral("http://search.yahoo.com/mrss/");
