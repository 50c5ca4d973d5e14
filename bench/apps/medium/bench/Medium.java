package bench;

import java.io.ByteArrayInputStream;
import java.io.StringReader;
import java.io.StringWriter;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.text.MessageFormat;
import java.text.NumberFormat;
import java.time.Duration;
import java.time.ZoneId;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.util.List;
import java.util.Base64;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
import java.util.UUID;
import java.util.concurrent.CompletableFuture;
import java.util.logging.ConsoleHandler;
import java.util.logging.Level;
import java.util.logging.Logger;
import java.util.logging.SimpleFormatter;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.OutputKeys;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;
import org.w3c.dom.NodeList;

/**
 * A start-up workload of the size of a small desktop application: it touches logging, XML
 * parsing, XPath and serialisation, the HTTP client (a request is built, never sent), time
 * formatting and streams, so that a few thousand JDK classes are loaded, and then ends. Its
 * locale is US English, whose data every runtime has in java.base, so that a jlink runtime
 * without the locale-data module does the same work as the full JDK.
 */
public final class Medium {
    private static final String FEED = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            + "<catalog><book id=\"1\" year=\"2019\"><title>First</title></book>"
            + "<book id=\"2\" year=\"2021\"><title>Second</title></book>"
            + "<book id=\"3\" year=\"2023\"><title>Third</title></book></catalog>";

    private Medium() {
    }

    public static void main(String[] args) throws Exception {
        Logger logger = Logger.getLogger("bench.medium");
        logger.setUseParentHandlers(false);
        ConsoleHandler handler = new ConsoleHandler();
        handler.setFormatter(new SimpleFormatter());
        handler.setLevel(Level.WARNING);
        logger.addHandler(handler);
        logger.fine("starting");

        Document document = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(new ByteArrayInputStream(FEED.getBytes(StandardCharsets.UTF_8)));
        NodeList titles = (NodeList) XPathFactory.newInstance().newXPath()
                .evaluate("/catalog/book[@year > 2020]/title", document, XPathConstants.NODESET);
        StringWriter serialised = new StringWriter();
        javax.xml.transform.Transformer transformer = TransformerFactory.newInstance().newTransformer();
        transformer.setOutputProperty(OutputKeys.INDENT, "yes");
        transformer.transform(new DOMSource(document), new StreamResult(serialised));

        // The client is configured but not built: building it loads the default trust store,
        // which is a cost of the first TLS connection rather than of start-up.
        HttpClient.Builder client = HttpClient.newBuilder().connectTimeout(Duration.ofSeconds(2))
                .followRedirects(HttpClient.Redirect.NORMAL).version(HttpClient.Version.HTTP_1_1);
        HttpResponse.BodyHandler<String> body = HttpResponse.BodyHandlers.ofString(StandardCharsets.UTF_8);
        HttpRequest request = HttpRequest.newBuilder(URI.create("http://127.0.0.1:9/feed.xml"))
                .header("Accept", "application/xml").timeout(Duration.ofSeconds(2)).GET().build();

        ZonedDateTime when = ZonedDateTime.of(2026, 12, 18, 14, 30, 0, 0, ZoneId.of("Europe/Berlin"));
        String formatted = DateTimeFormatter.ofLocalizedDateTime(FormatStyle.FULL).withLocale(Locale.US)
                .format(when) + " / " + DateTimeFormatter.ISO_OFFSET_DATE_TIME.format(when);

        Map<Boolean, List<Integer>> parts = IntStream.rangeClosed(1, 200).boxed()
                .collect(Collectors.partitioningBy(n -> n % 3 == 0));
        String summary = parts.entrySet().stream()
                .map(e -> e.getKey() + "=" + e.getValue().stream().mapToInt(Integer::intValue).sum())
                .sorted().collect(Collectors.joining(", ", "[", "]"));

        // A few more of the services that applications use at start-up: regular expressions,
        // number and message formats, a digest, properties, Base64 and a task on the common pool.
        Matcher matcher = Pattern.compile("(\\w+)=(\\d+)").matcher(summary);
        int groups = 0;
        while (matcher.find()) {
            groups += matcher.groupCount();
        }
        String numbers = NumberFormat.getCurrencyInstance(Locale.US).format(1234.5) + " "
                + MessageFormat.format("{0,number,#.##} of {1}", 2.0 / 3.0, "three") + " "
                + String.format(Locale.ROOT, "%08.3f|%-6s|%x", Math.PI, "pad", 48879);
        byte[] digest = MessageDigest.getInstance("SHA-256").digest(FEED.getBytes(StandardCharsets.UTF_8));
        Properties settings = new Properties();
        settings.load(new StringReader("app.version=2.1\napp.revision=7\n"));
        String encoded = Base64.getEncoder().encodeToString(digest) + " "
                + UUID.nameUUIDFromBytes(digest) + " " + settings.getProperty("app.version");
        final int matched = groups;
        int pooled = CompletableFuture.supplyAsync(() -> encoded.length() + matched).thenApply(n -> n * 2).get();

        logger.info("done");
        System.out.println(titles.getLength() + " titles, " + serialised.toString().length() + " characters of XML, "
                + request.method() + " " + request.uri().getHost() + " via " + client.getClass().getSimpleName()
                + " (" + body.getClass().getSimpleName() + "), "
                + formatted + ", " + summary + ", " + numbers + ", " + encoded + ", " + pooled);
    }
}
