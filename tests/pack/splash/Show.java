// Says whether a splash screen is up when main starts, its size, and whether it is gone once the
// first window is shown; then ends.
package splash;

import java.awt.SplashScreen;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

public class Show {
    public static void main(String[] args) throws Exception {
        SplashScreen splash = SplashScreen.getSplashScreen();
        System.out.println(splash == null ? "no splash screen"
                : "splash screen " + splash.getSize().width + "x" + splash.getSize().height);
        SwingUtilities.invokeAndWait(() -> {
            JFrame frame = new JFrame("first window");
            frame.setSize(200, 100);
            frame.setVisible(true);
        });
        System.out.println(SplashScreen.getSplashScreen() == null ? "closed by the first window" : "still shown");
        System.exit(0);
    }
}
