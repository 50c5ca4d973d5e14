package opengl;

import java.awt.Color;
import java.awt.Graphics;
import java.awt.GraphicsEnvironment;
import java.awt.Toolkit;
import javax.swing.JFrame;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;

/** A window that fills itself with one colour and says on standard output, once its first paint
 *  has reached the screen, the size it filled and which graphics configuration drew it. */
public class Fill {
    static final Color COLOUR = new Color(0xd0, 0x30, 0x20);

    public static void main(String[] args) {
        // The title may carry a word of the caller's, so that each start's window has a name of its own.
        String title = args.length > 0 ? "opengl fill " + args[0] : "opengl fill";
        SwingUtilities.invokeLater(() -> open(title));
    }

    static void open(String title) {
        JFrame frame = new JFrame(title);
        JPanel panel = new JPanel() {
            private boolean reported;

            @Override
            protected void paintComponent(Graphics g) {
                g.setColor(COLOUR);
                g.fillRect(0, 0, getWidth(), getHeight());
                if (!reported) {
                    reported = true;
                    // Runs after this paint has been copied to the window.
                    SwingUtilities.invokeLater(() -> report(this));
                }
            }
        };
        panel.setPreferredSize(new java.awt.Dimension(320, 240));
        frame.setContentPane(panel);
        frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
        frame.pack();
        frame.setLocation(40, 40);
        frame.setVisible(true);
    }

    static void report(JPanel panel) {
        // Toolkit.sync flushes the OpenGL pipeline's queue and then the X connection, so the
        // pixels are in the server when the line is read.
        Toolkit.getDefaultToolkit().sync();
        System.out.println("configuration " + GraphicsEnvironment.getLocalGraphicsEnvironment()
                .getDefaultScreenDevice().getDefaultConfiguration().getClass().getName());
        System.out.println("painted " + panel.getWidth() + "x" + panel.getHeight());
        System.out.flush();
    }
}
