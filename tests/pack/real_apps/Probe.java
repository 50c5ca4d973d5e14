// Shows, one case per argument, what an application finds through service lookup and in the
// JDK's own classes: locale data, the zip file system, the TLS cipher suites, extra charsets,
// JNA's native library from the system's folders, and a stack trace through JDK code.
package probe;

import java.net.URI;
import java.nio.charset.Charset;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.text.NumberFormat;
import java.time.LocalDate;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.net.ssl.SSLContext;

public class Probe {
    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "locale":
                System.out.println(NumberFormat.getInstance(Locale.GERMANY).format(1234567.891));
                System.out.println(DateTimeFormatter.ofLocalizedDate(FormatStyle.FULL)
                        .withLocale(Locale.FRANCE).format(LocalDate.of(2024, 3, 5)));
                System.out.println(NumberFormat.getCurrencyInstance(Locale.JAPAN).format(1234));
                System.out.println(String.format(new Locale("ar", "EG"), "%,d", 1234567));
                break;
            case "zip": {
                Path file = Files.createTempFile("probe", ".zip");
                Files.delete(file);
                URI uri = URI.create("jar:" + file.toUri());
                try (FileSystem zip = FileSystems.newFileSystem(uri, Map.of("create", "true"))) {
                    Files.writeString(zip.getPath("/inside.txt"), "written through the zip file system");
                }
                try (FileSystem zip = FileSystems.newFileSystem(file)) {
                    System.out.println(Files.readString(zip.getPath("/inside.txt")));
                }
                Files.delete(file);
                break;
            }
            case "ciphers":
                for (String suite : SSLContext.getDefault().getDefaultSSLParameters().getCipherSuites())
                    System.out.println(suite);
                break;
            case "charsets":
                for (String name : List.of("Shift_JIS", "EUC-KR", "Big5", "IBM1047"))
                    System.out.println(name + " " + Charset.isSupported(name));
                break;
            case "jna":
                System.out.println("pointer size " + com.sun.jna.Native.POINTER_SIZE);
                break;
            case "trace":
                List.of().get(0);
                break;
            default:
                System.err.println("no such case: " + args[0]);
                System.exit(2);
        }
    }
}
